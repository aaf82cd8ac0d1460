// duskmere-demo-service: the small API service behind the demo web host. Signs players in
// against an accounts file of salted password digests and appends the launcher's usage reports
// to a report file, one JSON object a line.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "duskmere-demo-service/accounts.h"
#include "duskmere-demo-service/demo_api.h"

namespace {

// Printed to standard output for --help, and to standard error after an argument error or when no
// known command is given.
constexpr char kUsage[] = R"(usage:
  duskmere-demo-service serve --accounts FILE --reports FILE [--listen ADDRESS] [--port N]
  duskmere-demo-service add-account --accounts FILE --user NAME [--name TEXT] [--coins N]
                                    [--avatar URL]

serve        Answers POST /api/launcher/login, /api/launcher/heartbeat and
             /api/launcher/download over plain HTTP; the web host in front of it speaks TLS.
               --accounts FILE  the accounts file (see add-account)
               --reports FILE   usage reports are appended here, one JSON object a line
               --listen ADDRESS the address to bind (default 127.0.0.1: this machine only)
               --port N         the port (default 8444)
             Runs until interrupted (SIGINT or SIGTERM), then stops cleanly.
add-account  Adds or replaces an account in FILE (created when missing). The password is
             read from the first line of standard input and stored only as a salted
             PBKDF2-HMAC-SHA256 digest.
               --user NAME      the name the player signs in with
               --name TEXT      the name the launcher shows (default: NAME)
               --coins N        the coin balance (default 0)
               --avatar URL     the address of the avatar picture (default: none)

  --help       shows this text
)";

// The result of parse: `command` is the first word when it does not start with "--", `values` maps
// each option to the word after it, and `error` holds the last unexpected word.
struct Arguments {
  std::string command;
  std::map<std::string, std::string> values;
  std::string error;
};

// For example, "serve --port 9000 --accounts a.json" gives command "serve" and values {--port:
// 9000, --accounts: a.json}. A repeated option keeps its last value. An option that is the last
// word gets no value and is reported as unexpected.
Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // --help returns at once, so main shows help even when an earlier word was unexpected.
    if (word == "--help") {
      arguments.command = "help";
      return arguments;
    }
    if (i == 1 && word.rfind("--", 0) != 0) {
      arguments.command = word;
    } else if (word.rfind("--", 0) == 0 && i + 1 < argc) {
      // The next word is taken as the value even when it starts with "--": "--user --name" sets
      // the user to "--name".
      arguments.values[word] = argv[++i];
    } else {
      arguments.error = "unexpected argument " + word;
    }
  }
  return arguments;
}

// Returns 2 so that callers can end with `return fail(...)` as the process exit code.
int fail(const std::string& text) {
  std::cerr << "duskmere-demo-service: " << text << "\n";
  return 2;
}

// Reads the whole accounts list, swaps in the account under its user name and writes the whole
// list back. Nothing is written unless every step before writeAccounts succeeds.
int addAccount(const Arguments& arguments) {
  const auto& values = arguments.values;
  if (!values.count("--accounts") || !values.count("--user") || values.at("--user").empty())
    return fail("add-account needs --accounts and --user");
  std::string password;
  // Only the first line is read, so the password cannot hold a line break.
  std::getline(std::cin, password);
  if (password.empty())
    return fail("no password on standard input");
  duskmere::demo::AccountsResult read = duskmere::demo::readAccounts(values.at("--accounts"));
  if (!read.ok)
    return fail(read.error);
  duskmere::demo::Account account;
  account.username = values.at("--user");
  account.name = values.count("--name") ? values.at("--name") : account.username;
  try {
    // stoll throws when there is no leading number or the value overflows; both end in exit code
    // 2.
    account.coins = values.count("--coins") ? std::stoll(values.at("--coins")) : 0;
  } catch (...) {
    return fail("--coins takes a whole number");
  }
  account.avatarUrl = values.count("--avatar") ? values.at("--avatar") : "";
  account.passwordHash = duskmere::demo::hashPassword(password);
  if (account.passwordHash.empty())
    return fail("could not hash the password");
  // Removes any earlier account with this user name, so the new one replaces it and moves to the
  // end of the list.
  std::erase_if(read.accounts, [&](const auto& old) { return old.username == account.username; });
  read.accounts.push_back(account);
  std::string error;
  if (!duskmere::demo::writeAccounts(values.at("--accounts"), read.accounts, error))
    return fail(error);
  return 0;
}

// Steps run in order: parse the options, read the accounts once so a bad file fails before
// binding, block the stop signals, bind, serve on a thread, wait for a signal, then stop and join.
int serve(const Arguments& arguments) {
  const auto& values = arguments.values;
  if (!values.count("--accounts") || !values.count("--reports"))
    return fail("serve needs --accounts and --reports");
  const std::string address = values.count("--listen") ? values.at("--listen") : "127.0.0.1";
  int port = 8444;
  try {
    port = values.count("--port") ? std::stoi(values.at("--port")) : port;
  } catch (...) {
    return fail("--port takes a number");
  }
  // Only the result of this read goes into the options; later sign-ins read the file again through
  // accountsFile.
  duskmere::demo::AccountsResult read = duskmere::demo::readAccounts(values.at("--accounts"));
  if (!read.ok)
    return fail(read.error);

  // The signals are taken by this thread alone, so that the server's threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // This must come before the listener thread is created, because new threads inherit the blocked
  // mask. If it came later, SIGINT could reach a server thread and end the process with the
  // default action instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Only accounts and reportFile are set here; the rate limits keep their defaults from
  // DemoApiOptions.
  duskmere::demo::DemoApiOptions options{std::move(read.accounts), values.at("--reports")};
  options.accountsFile = values.at("--accounts");
  duskmere::demo::DemoApi api(std::move(options));
  httplib::Server server;
  api.registerOn(server);
  // Binding before the thread starts lets a busy or bad address fail here with exit code 2.
  if (!server.bind_to_port(address, port))
    return fail("cannot listen on " + address + ":" + std::to_string(port));
  // The lambda captures the server by reference; the join below keeps the server alive until the
  // loop has returned.
  std::thread loop([&server] { server.listen_after_bind(); });
  std::cout << "listening on " << address << ":" << port << std::endl;
  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives; which of the two arrived is not used.
  sigwait(&stopSignals, &signal);
  // A stop before the loop has started would be lost.
  for (int i = 0; i < 5000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  loop.join();
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

// Exit code 0 for help and a finished command; 2 for argument errors and for an unknown or missing
// command.
int main(int argc, char** argv) {
  const Arguments arguments = parse(argc, argv);
  if (arguments.command == "help") {
    std::cout << kUsage;
    return 0;
  }
  // Checked after help, so --help wins over an error that was recorded earlier.
  if (!arguments.error.empty())
    return fail(arguments.error + "\n" + kUsage);
  if (arguments.command == "serve")
    return serve(arguments);
  if (arguments.command == "add-account")
    return addAccount(arguments);
  std::cerr << kUsage;
  return 2;
}
