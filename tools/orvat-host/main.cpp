// orvat-host: the project's own small CLAP host (see CommandLine.h).

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"

int main(int argc, char** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto commandLine = orvathost::parseCommandLine(args, error);
  // Status 2 stands for a command line that could not be read, apart from the 1 used below.
  if (!commandLine)
  {
    std::cerr << "orvat-host: " << error << "\n\n" << orvathost::usageText();
    return 2;
  }
  if (commandLine->help)
  {
    std::cout << orvathost::usageText();
    return 0;
  }
  // An exception leaving main would end the program through std::terminate; here it becomes a
  // message and status 1.
  try
  {
    return orvathost::runHost(*commandLine, std::cout, std::cerr);
  }
  catch (const std::exception& e)
  {
    std::cerr << "orvat-host: " << e.what() << "\n";
    return 1;
  }
}
