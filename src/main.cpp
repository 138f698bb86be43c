// Entry point; the start-up sequence lives in server/startup.
int main() { return 0; }
