// Entry point. Replaced by the shell wiring; for now it proves the build links.
int main() {
  return 0;
}
