// svd -- with no arguments the console dialogue, with any argument batch mode:
// the matrix of a file, standard input or --random, decomposed without a prompt.
#include "console.hpp"

int main(int argc, char** argv)
{
    if (argc <= 1)
        return run_dialogue();
    return run_batch(argc, argv);
}
