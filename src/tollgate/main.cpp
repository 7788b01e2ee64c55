// Entry of tollgate: its inputs are the environment and the last command-line argument.
#include <string>
#include <vector>

#include "sdk/sdk.h"
#include "tollgate/tollgate.h"

int main(int argc, char** argv) {
  sdk::SetArguments(std::vector<std::string>(argv, argv + argc));
  tollgate::quit(tollgate::checkPullRequest());
  return tollgate::kExitOk;
}
