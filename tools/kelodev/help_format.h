#pragma once
// --help within 80 columns: CLI11 writes each description on one line, so
// descriptions, the program's description and footers are wrapped here, at
// spaces, with continuation lines under the description column.
#include <string>

#include <CLI/CLI.hpp>

#include "text_layout.h"

namespace kelodev {

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;

private:
    size_t descriptionWidth() const;
};

}  // namespace kelodev
