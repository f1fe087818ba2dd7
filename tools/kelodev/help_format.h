#pragma once
// --help within 80 columns: CLI11 writes each description on one line, so
// descriptions, the program's description and footers are wrapped here, at
// spaces, with continuation lines under the description column.
#include <string>

#include <CLI/CLI.hpp>

namespace kelodev {

constexpr size_t kHelpColumns = 80;

// text with lines longer than width broken at spaces (a word longer than
// width stays whole); existing line breaks are kept.
std::string wrapText(const std::string& text, size_t width);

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
