/* tests/cuda/fake-nvcc/include/cuda.h: marks this folder as a CUDA include directory for the detection tests. */
