#include "help_format.h"

#include <sstream>

namespace kelodev {

std::string wrapText(const std::string& text, size_t width) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool firstLine = true;
    while (std::getline(lines, line)) {
        if (!firstLine) out += '\n';
        firstLine = false;
        // Leading spaces (an example's indent) are kept on the first piece.
        size_t start = line.find_first_not_of(' ');
        std::string current = start == std::string::npos ? line : line.substr(0, start);
        const size_t indent = current.size();
        std::istringstream words(start == std::string::npos ? "" : line.substr(start));
        std::string word;
        bool lineStart = true;
        while (words >> word) {
            if (!lineStart && current.size() + 1 + word.size() > width) {
                out += current + '\n';
                current = std::string(indent, ' ') + word;
            } else {
                current += (lineStart ? "" : " ") + word;
            }
            lineStart = false;
        }
        out += current;
    }
    if (!text.empty() && text.back() == '\n') out += '\n';
    return out;
}

size_t HelpFormatter::descriptionWidth() const {
    return kHelpColumns > get_column_width() + 20 ? kHelpColumns - get_column_width() : 20;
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
    return wrapText(CLI::Formatter::make_description(app), kHelpColumns);
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    return wrapText(CLI::Formatter::make_footer(app), kHelpColumns);
}

}  // namespace kelodev
