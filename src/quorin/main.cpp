#include "quorin/apply.h"

int main(int argc, char** argv) { run_quorin(argc, argv); }
