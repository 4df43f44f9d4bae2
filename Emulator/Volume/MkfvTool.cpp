// qv-mkfv: the mkfv and inspect commands as a stand-alone build tool.
//   qv-mkfv -o OUT.fv --file GUID --raw TABLE.aml ...
//   qv-mkfv inspect FILE.fv
#include <Volume/Commands.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "inspect") {
    args.erase(args.begin());
    return qv::emu::volume::RunInspect(args, std::cout, std::cerr, "qv-mkfv");
  }
  return qv::emu::volume::RunMkfv(args, std::cout, std::cerr, "qv-mkfv");
}
