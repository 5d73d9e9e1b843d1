// The smallest C++ program that writes a line through the standard library:
// the start-up floor the programs are measured against.
#include <iostream>

int main() {
    std::cout << "2.5.2.36" << std::endl;
    return 0;
}
