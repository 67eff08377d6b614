// MIRSTAT: the traffic report over the history file.  The report is not built
// yet; the program ends at once.
int main() { return 0; }
