#include "app/driver.h"

int main() { return 0; }
