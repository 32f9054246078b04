// scenes/core/Scene.cpp: the process-wide values shared by the scenes, and their knob ranges and sliders.
#include "scenes/core/Scene.hpp"
#include "gui/CommonControls.hpp"

namespace FW
{

// Holds the values the scenes share and turns a table of knob limits into overlay sliders. A
// slider is added and removed by the address of its knob component, so both calls need the same
// knobs array.
S32     g_selectedKnob = 0;
Action  g_sceneAction  = Action_None;
Timer   g_demoTimer;

void fillKnobRanges(Vec4f ranges[10][2], const F32 table[10][2])
{
    for (S32 k = 0; k < 10; k++)
    {
        ranges[k][0] = Vec4f(table[k][0]);
        ranges[k][1] = Vec4f(table[k][1]);
    }
}

void addKnobSliders(CommonControls& controls, Vec4f knobs[10], const Vec4f ranges[10][2])
{
    static const char components[4] = {'x', 'y', 'z', 'w'};
    // An index outside 0 to 9 shows the nearest knob instead of reading past the arrays.
    S32 k = clamp(g_selectedKnob, 0, 9);
    controls.beginSliderStack();
    for (S32 c = 0; c < 4; c++)
    {
        // The doubled percent sign survives this formatting as "%f": k = 0 and c = 0 give "Knob1.x
        // = %f".
        String caption = String().setFormat("Knob%u.%c = %%f", (unsigned)(k + 1), components[c]);
        controls.addSlider(&knobs[k][c], ranges[k][0][c], ranges[k][1][c], false, "", "", caption, 0.25f, nullptr);
    }
    controls.endSliderStack();
}

void removeKnobSliders(CommonControls& controls, Vec4f knobs[10])
{
    // Goes through all ten knobs because g_selectedKnob may have changed since the sliders were
    // added.
    for (S32 k = 0; k < 10; k++)
        for (S32 c = 0; c < 4; c++)
            controls.removeControl(&knobs[k][c]);
}

} // namespace FW
