// Entry point of the desktop application.
int main() { return 0; }
