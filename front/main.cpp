/*
 * Passes the command line to PervanexMain, whose result becomes the exit status.
 */
#include "front/front.h"

int main(int argc, char** argv) { return PervanexMain(argc, argv); }
