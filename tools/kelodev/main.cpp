#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"kelodev: look at and drive a tracking kit through libkelodevice"};
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
