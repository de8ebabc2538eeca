// halvora-desktop on Linux: the portable start-up over the GTK backend.
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "shell/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  // The services read the command line (a link to open, a hand-off to the
  // running copy); the program takes no options of its own.
  std::vector<std::string> arguments(argv, argv + argc);
  return halvora::app::Main(std::make_unique<halvora::shell::gtk::GtkShell>(),
                            std::move(arguments));
}
