// vault_process set <name> <value> | get <name>
// Opens the process-wide vault from the environment; prints the value read, or the error
// text, and exits 0 on success and 1 on failure.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/vault/secret_vault.h"

using namespace quellora;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string_view action = argv[1];
  Status opened = open_secret_vault(error_code("startup_failed"));
  if (!opened) {
    std::printf("%s", opened.error_text().c_str());
    return 1;
  }
  auto vault = secret_vault();
  if (!vault) return 1;
  if (action == "set" && argc == 4) {
    Status set = vault_set(**vault, argv[2], argv[3]);
    std::printf("%s", set ? "" : set.error_text().c_str());
    return set ? 0 : 1;
  }
  if (action == "get" && argc == 3) {
    auto value = read_vault_entry(**vault, argv[2]);
    std::printf("%s", value ? value->c_str() : value.error_text().c_str());
    return value ? 0 : 1;
  }
  return 2;
}
