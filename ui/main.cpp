// parampoll: the poll dialog's application.
#include "poll_app.h"

int main(int argc, char* argv[]) {
  return RunPollApp(argc, argv);
}
