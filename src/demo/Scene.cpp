// demo/Scene.cpp: the process-wide values shared by the scenes.
#include "demo/Scene.hpp"

namespace FW
{

S32     g_selectedKnob = 0;
Action  g_sceneAction  = Action_None;

} // namespace FW
