// base/Profiler.cpp: the profiler's tree of timers keyed by (parent, name id), and its printout.
#include "base/Profiler.hpp"
#include "base/Array.hpp"
#include "base/Error.hpp"
#include "base/Hash.hpp"
#include "base/Math.hpp"
#include "base/Print.hpp"
#include "base/String.hpp"
#include "base/Thread.hpp"
#include "base/Timer.hpp"

namespace FW
{

namespace
{

// One node of the tree. Nodes name each other by index in s_profileTimers, which stays right when
// the array grows and moves its elements.
struct ProfileTimer
{
    String          m_name;
    Timer           m_timer;
    S32             m_parent;       // -1 for a top node (the root)
    Array<S32>      m_children;     // in creation order
};

bool                        s_profileStarted = false;  // main thread's view; profilerDetail::s_started mirrors it
// Two steps lead from a name to its id: the address first, and the text only for an address not
// seen before.
Hash<const char*, S32>      s_profileIdsByAddress;
Hash<String, S32>           s_profileIdsByName;
Hash<Vec2i, S32>            s_profileTimerKeys;        // (parent node, name id) -> node
Array<ProfileTimer>         s_profileTimers;           // node 0 is the root
Array<S32>                  s_profileStack;            // open nodes, the root at the bottom

bool checkMainThread(const char* func)
{
    if (Thread::isMain())
        return true;
    fail("%s() can only be used in the main thread!", func);
    return false;
}

S32 getNameId(const char* name)
{
    // A known address is answered without looking at its characters, so the text behind it must
    // not change while the profiler runs.
    if (const S32* id = s_profileIdsByAddress.search(name))
        return *id;
    String text(name);
    S32 id;
    if (const S32* found = s_profileIdsByName.search(text))
        id = *found;
    else
    {
        // Ids run 0, 1, 2 in order of first use.
        id = s_profileIdsByName.getSize();
        s_profileIdsByName.add(text, id);
    }
    s_profileIdsByAddress.add(name, id);
    return id;
}

} // namespace

// Relaxed order is enough: the flag only decides whether push and pop are called, and those check
// the thread before they touch the tree.
std::atomic<bool> profilerDetail::s_started{false};

void profileStart(void)
{
    if (!checkMainThread("profileStart") || s_profileStarted)
        return;
    // Set before the push below, which does nothing while this is false. That push finds an empty
    // stack, so the root becomes node 0 with parent -1.
    s_profileStarted = true;
    profilerDetail::s_started.store(true, std::memory_order_relaxed);
    profilerDetail::push("Total time spent");
}

void profilerDetail::push(const char* name)
{
    if (!checkMainThread("profilePush") || !s_profileStarted)
        return;

    S32 nameId = getNameId(name ? name : "");
    S32 parent = (s_profileStack.getSize()) ? s_profileStack.getLast() : -1;
    // The parent is part of the key, so one name under two parents gives two nodes, while
    // reopening it under the same parent reuses its node. With the root as name 0, a first scope
    // gets key (0, 1).
    Vec2i key(parent, nameId);
    S32 node;
    if (const S32* found = s_profileTimerKeys.search(key))
        node = *found;
    else
    {
        node = s_profileTimers.getSize();
        s_profileTimerKeys.add(key, node);
        // The reference is taken after the array has grown and used before it can grow again.
        ProfileTimer& t = s_profileTimers.add();
        t.m_name = (name) ? name : "";
        t.m_parent = parent;
        if (parent != -1)
            s_profileTimers[parent].m_children.add(node);
    }

    // The root runs only while a first-level scope is open.
    if (s_profileStack.getSize() == 1)
        s_profileTimers[s_profileStack[0]].m_timer.setStartTicks(Timer::queryTicks());
    // The depth was tested above before this add, so 1 there meant that a first-level scope is
    // opening. Below, 2 or more leaves out the root, whose clock is run by its first-level scopes.
    s_profileStack.add(node);
    if (s_profileStack.getSize() >= 2)
        s_profileTimers[node].m_timer.setStartTicks(Timer::queryTicks());
}

void profilerDetail::pop(void)
{
    if (!checkMainThread("profilePop") || !s_profileStarted || !s_profileStack.getSize())
        return;
    // The root has no running clock of its own to end here.
    if (s_profileStack.getSize() > 1)
        s_profileTimers[s_profileStack.getLast()].m_timer.end();
    s_profileStack.removeLast();
    // Depth 1 after the removal means a first-level scope has just closed, so time until the next
    // one opens is not counted in the root.
    if (s_profileStack.getSize() == 1)
        s_profileTimers[s_profileStack[0]].m_timer.end();
}

void profileEnd(bool print)
{
    if (!checkMainThread("profileEnd") || !s_profileStarted)
        return;

    // Ends every running timer before the totals are read. It must precede clearing
    // s_profileStarted, since pop does nothing once that is false.
    while (s_profileStack.getSize())
        profilerDetail::pop();

    if (print && s_profileTimers.getSize() > 1)
    {
        logPrintf("\n");
        F32 rootSeconds = Timer::ticksToSeconds(s_profileTimers[0].m_timer.getTotalTicks());
        Array<Vec2i> stack; // (node, indent)
        // The tree is walked depth first with an explicit stack. Children go on last to first, so
        // they come off in creation order, each followed by its own subtree.
        stack.add(Vec2i(0, 0));
        while (stack.getSize())
        {
            Vec2i item = stack.removeLast();
            const ProfileTimer& t = s_profileTimers[item.x];
            S32 indent = item.y;
            for (S32 i = t.m_children.getSize() - 1; i >= 0; i--)
                stack.add(Vec2i(t.m_children[i], indent + 2));

            F32 seconds = Timer::ticksToSeconds(t.m_timer.getTotalTicks());
            // A root that never ran (or ran for no tick) would print "nan%".
            F32 percent = (rootSeconds > 0.0f) ? seconds / rootSeconds * 100.0f : 0.0f;
            // The name field shrinks as the indent grows, so the seconds start at column 32:
            // indent 4 leaves 28 for the name. A longer name pushes them right.
            logPrintf("%*s%-*s%-8.3f", indent, "", 32 - indent, t.m_name.getPtr(), seconds);
            // The share is of the root's time, not of the parent's.
            logPrintf("%.0f%%\n", percent);
        }
        logPrintf("\n");
    }

    s_profileStarted = false;
    profilerDetail::s_started.store(false, std::memory_order_relaxed);
    // The address table must not outlive the run, as callers need to keep their names alive only
    // until profileEnd.
    s_profileIdsByAddress.clear();
    s_profileIdsByName.clear();
    s_profileTimerKeys.clear();
    s_profileTimers.reset();
    s_profileStack.reset();
}

} // namespace FW
