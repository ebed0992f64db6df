/*
 * Starts the launcher with default waits, real clock and stdout; its result becomes the exit code.
 */
#include "Swapstart.h"

int main() { return swapstart::Run(swapstart::Options()); }
