/*
 * Wraps the texts CLI11 would leave on one line, by overriding its formatter's steps: option and
 * subcommand descriptions to the right-hand column, the rest to the full width.
 */
#include "help_format.h"

#include <sstream>

#include "text_layout.h"

namespace kelodev {

// At least 20, however wide the left column: of 80 columns, a left column of 30 leaves 50, and one
// of 70 still gives 20.
size_t HelpFormatter::descriptionWidth() const {
    return kColumns > get_column_width() + 20 ? kColumns - get_column_width() : 20;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    return wrapText(CLI::Formatter::make_option_desc(option), descriptionWidth());
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), wrapText(sub->get_description(), descriptionWidth()),
                             get_column_width());
    return out.str();
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    return wrapText(CLI::Formatter::make_description(app), kColumns);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    return wrapText(CLI::Formatter::make_footer(app), kColumns);
}

}  // namespace kelodev
