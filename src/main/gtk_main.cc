// halvora-desktop on Linux: the portable start-up over the GTK backend.
#include <memory>

#include "app/startup.h"
#include "shell/gtk/gtk_shell.h"

int main() {
  return halvora::app::Main(std::make_unique<halvora::shell::gtk::GtkShell>());
}
