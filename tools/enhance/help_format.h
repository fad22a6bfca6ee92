// How every command lays out its --help, which help2man turns into the
// manual page.
#ifndef ENHANCE_HELP_FORMAT_H
#define ENHANCE_HELP_FORMAT_H

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace enhance {

// CLI11's layout, but an option's name and its description are always two
// spaces apart or on lines of their own: a name one column short of the
// description's column is otherwise followed by a single space, and
// help2man then takes the description for part of the name.
inline std::shared_ptr<CLI::Formatter> HelpFormatter() {
  struct Formatter : CLI::Formatter {
    std::string make_option(const CLI::Option* opt, bool positional) const override {
      const std::string name = "  " + make_option_name(opt, positional) + make_option_opts(opt);
      const std::string description = make_option_desc(opt);
      if (description.empty() || name.size() + 1 != get_column_width())
        return CLI::Formatter::make_option(opt, positional);
      const std::string indent(get_column_width(), ' ');
      std::string text = name + "\n" + indent;
      for (const char c : description) text += c == '\n' ? "\n" + indent : std::string(1, c);
      return text + "\n";
    }
  };
  return std::make_shared<Formatter>();
}

}  // namespace enhance

#endif
