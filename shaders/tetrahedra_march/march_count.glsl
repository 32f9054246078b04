// shaders/tetrahedra_march/march_count.glsl: the dynamic mesh's count pass alone, a program without the emit code.
// Follows decl, hg_sdf, noise, the scene file and march_grid.glsl. Writes each cube's vertex count (three per
// triangle) to counts[cube], the same counts as march.glsl's count pass.

void main()
{
    marchCountPass();
}
