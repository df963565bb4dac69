// Wendloft: the desktop program that holds the download node.
#include "app.h"

int main(int argc, char** argv) { return wendloft::desktop::Main(argc, argv); }
