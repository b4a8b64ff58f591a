/*
 * Hands the command line to the application class, whose result becomes the exit code.
 */
#include "corvanekitapp.h"

int main(int argc, char **argv)
{
    return CCorvaneKitApp::initInstance(argc, argv);
}
