#include "app/app.h"

int main(int argc, char** argv) {
  return tallox::runMain(argc, argv);
}
