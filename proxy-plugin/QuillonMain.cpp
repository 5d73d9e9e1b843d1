/*
 * Passes the command line to runQuillon and returns its status.
 */
#include "Quillon.hpp"

int main(int argc, char** argv) {
    return zelvor::quillon::runQuillon(argc, argv);
}
