// Entry point of the desktop application.
#include "app/shell/ui/application.hpp"

int main(int argc, char** argv) { return quivane::app::runWindowedApplication(argc, argv); }
