/*
 * Program entry that passes its arguments on and returns run_sporvisaren's result as the exit
 * code.
 */
#include "main.h"

int main(int argc, char **argv)
{
    return run_sporvisaren(argc, argv);
}
