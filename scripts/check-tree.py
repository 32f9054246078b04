#!/usr/bin/env python3
# scripts/check-tree.py: keeps the map of the tree true: the README's library table and the scenes' layers against
# every include, system headers of a backend only in src/platform, a path-and-purpose head on every file, section
# indexes against their markers, and the GLSL structs that static_asserts name. Prints one line per failure (the file
# and the rule) and exits 1 when there is any.
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# System headers that belong to a platform backend: the OS, the window system, sound and fonts.
BACKEND_HEADER = re.compile(
    r"^(unistd\.h|fcntl\.h|malloc\.h|dlfcn\.h|pthread\.h|poll\.h|sched\.h|spawn\.h|termios\.h|dirent\.h|signal\.h"
    r"|execinfo\.h|sys/.*|linux/.*|SDL.*|X11/.*|EGL/.*|GL/glx.*|vorbis/.*|ogg/.*|samplerate\.h|ft2build\.h"
    r"|fontconfig/.*|windows\.h)$")

# The scenes library in layers; each may include only the layers before it and itself.
SCENE_LAYERS = ["core", "compute", "passes", ""]

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".inl", ".cu")
HEAD_TOPS = ("src", "tests", "bench", "fuzz", "tools", "shaders", "scripts", "cmake", ".ci")


def tracked_files():
    out = subprocess.run(["git", "ls-files"], cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return [f for f in out.splitlines() if os.path.isfile(os.path.join(ROOT, f))]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def library_table():
    """Maps each folder under src/ to the set of src/ folders it may include, from the README's table."""
    rows = []
    for line in read("README.md").splitlines():
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]
        if len(cells) == 4 and cells[0].startswith("`src/"):
            folders = re.findall(r"`src/([a-z]+)`", cells[0])
            allowed = set(re.findall(r"`([a-z]+)`", cells[3]))
            rows.append((folders, allowed, "the above" in cells[3]))
    table = {}
    above = set()
    for folders, allowed, with_above in rows:
        may = set(allowed) | set(folders)
        if with_above:
            may |= above
        for folder in folders:
            table[folder] = may
        above |= set(folders)
    return table


def scene_layer(path):
    rest = path[len("src/scenes/"):]
    head = rest.split("/")[0] if "/" in rest else ""
    return head if head in SCENE_LAYERS else None


def check_includes(path, text, table, problems):
    top = path.split("/")[1]
    if top not in table:
        problems.append(f"{path}: folder src/{top} is not in the README's table of libraries")
        return
    for number, line in enumerate(text.splitlines(), 1):
        m = re.match(r'\s*#\s*include\s*([<"])([^>"]+)[>"]', line)
        if not m:
            continue
        quoted, name = m.group(1) == '"', m.group(2)
        where = f"{path}:{number}"
        if not quoted:
            if BACKEND_HEADER.match(name) and top != "platform":
                problems.append(f"{where}: <{name}> is a backend header; only src/platform may include it")
            continue
        target = name.split("/")[0]
        if "/" not in name:
            continue  # a neighbour in the same folder
        if target not in table:
            continue  # not one of ours (a bundled or generated header)
        if target not in table[top]:
            problems.append(f"{where}: src/{top} may not include {name} (README's table of libraries)")
        if target == "platform" and top != "platform" and name.count("/") > 1:
            problems.append(f"{where}: {name} is a backend's header; outside src/platform include the seam headers")
        if top == "scenes" and target == "scenes":
            mine, theirs = scene_layer(path), scene_layer("src/" + name)
            if mine is not None and theirs is not None and SCENE_LAYERS.index(theirs) > SCENE_LAYERS.index(mine):
                problems.append(f"{where}: scenes layer '{mine or 'scenes'}' may not include the later layer "
                                f"'{theirs or 'scenes'}' ({name})")


def comment_head(path, text):
    """The first comment line's text after the shebang or #version line, or None."""
    for line in text.splitlines()[:3]:
        if line.startswith("#!") or line.startswith("#version") or line.strip() == "":
            continue
        m = re.match(r"\s*(?://|#|/\*)\s?(.*)", line)
        return m.group(1) if m else None
    return None


def check_head(path, text, problems):
    head = comment_head(path, text) or ""
    inner = path.split("/", 1)[1] if "/" in path else path
    named = any(head.startswith(n + ":") or head.startswith(n + " ") for n in (path, inner))
    if not named:
        problems.append(f"{path}: the first line must name the file's path and purpose ('// {inner}: ...')")
    elif not re.search(r": \S", head):
        problems.append(f"{path}: the first line names the path but no purpose")


def check_sections(path, text, problems):
    lines = text.splitlines()
    marks = [(i, line.split("[SECTION]", 1)[1].strip()) for i, line in enumerate(lines) if "// [SECTION]" in line]
    if not marks:
        return
    # An index is the run of markers on consecutive lines at the top of the file.
    index = []
    for k, (i, title) in enumerate(marks):
        if k and i != marks[k - 1][0] + 1:
            break
        index.append(title)
    if len(index) < 2 or marks[0][0] > 12:
        return  # markers without an index
    body = [title for _, title in marks[len(index):]]
    if body != index:
        problems.append(f"{path}: the section index {index} does not match the markers {body}")


def check_glsl_structs(path, text, problems):
    for m in re.finditer(r'static_assert\([^;]*?"([^"]*struct (\w+) in (shaders/[\w/.]+?))"', text):
        struct, shader = m.group(2), m.group(3)
        full = os.path.join(ROOT, shader)
        if not os.path.isfile(full):
            problems.append(f"{path}: static_assert names {shader}, which does not exist")
        elif not re.search(r"\bstruct\s+" + re.escape(struct) + r"\b", read(shader)):
            problems.append(f"{path}: static_assert names struct {struct}, which {shader} does not define")


def main():
    table = library_table()
    problems = []
    for path in tracked_files():
        top = path.split("/")[0]
        is_source = path.endswith(SOURCE_SUFFIXES)
        if path.startswith("src/") and is_source:
            text = read(path)
            check_includes(path, text, table, problems)
        if top in HEAD_TOPS and "/corpus/" not in path and (
                is_source or path.endswith((".glsl", ".vertex", ".pixel", ".sh", ".py", ".cmake", "CMakeLists.txt"))
                or path == ".ci/run"):
            text = read(path)
            check_head(path, text, problems)
            check_sections(path, text, problems)
            check_glsl_structs(path, text, problems)
    for p in problems:
        print("check-tree: " + p)
    print(f"check-tree: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
