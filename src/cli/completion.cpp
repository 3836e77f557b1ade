/*
 * Turns one table of subcommands and options into the text of a shell completion script.
 * completion_script picks a generator by shell name; the three share small word-list helpers and
 * keep no state between calls. The bash and zsh scripts work alike when they run: they find the
 * subcommand among the words typed, answer at once when the previous word is an option awaiting a
 * value, and otherwise offer the words that fit the subcommand. The fish script is a flat list of
 * rules that fish itself matches against the command line.
 */
#include "cli/completion.hpp"

#include <sstream>

namespace tarnwick::cli {

namespace {

// Words are joined unquoted, so a word with a space in it would read as two in the script.
std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string_view> option_words(const std::vector<CompletionOption>& options) {
  std::vector<std::string_view> words;
  for (const auto& o : options) {
    words.push_back(o.name);
    if (!o.short_name.empty()) words.push_back(o.short_name);
  }
  return words;
}

// Every option that takes a value, with its choices ("" when the value is free text).
std::vector<const CompletionOption*> valued(const std::vector<CompletionCommand>& commands) {
  // Holds pointers into the caller's commands, so the result is good only while those vectors stay
  // unchanged.
  std::vector<const CompletionOption*> out;
  for (const auto& c : commands) {
    for (const auto& o : c.options) {
      if (!o.takes_value) continue;
      bool seen = false;
      // The generated case looks at the previous word alone, not at the subcommand, so one branch
      // per option name is enough. When two commands share a name, the choices of the first serve
      // both.
      for (const auto* known : out) seen = seen || known->name == o.name;
      if (!seen) out.push_back(&o);
    }
  }
  return out;
}

// Single-quoted for fish, where only \ and ' need escaping.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // For example, it's becomes 'it\'s'.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string bash(const std::vector<CompletionCommand>& commands,
                 const std::vector<CompletionOption>& globals) {
  std::ostringstream s;
  s << "# bash completion for tarnwick-cli\n"
       "_tarnwick_cli() {\n"
       "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} sub= i\n"
       "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "    case ${COMP_WORDS[i]} in -*) ;; *) sub=${COMP_WORDS[i]}; break ;; esac\n"
       "  done\n"
       "  case $prev in\n";
  for (const auto* o : valued(commands)) {
    s << "    " << o->name << ") ";
    // The choices sit unescaped between single quotes and compgen splits them at blanks, so none
    // may contain a quote or a space. A free-text option gets a bare return, which keeps option
    // names from being offered as its value.
    if (!o->values.empty())
      s << "COMPREPLY=($(compgen -W '" << joined(o->values) << "' -- \"$cur\")); ";
    s << "return ;;\n";
  }
  s << "  esac\n"
       "  local words='"
    << joined(option_words(globals))
    << "'\n"
       "  case $sub in\n"
       "    '') words+=' --version ";
  std::vector<std::string_view> names;
  for (const auto& c : commands) names.push_back(c.name);
  // Closes the quote that the literal above opened after words+=; this branch applies while no
  // subcommand has been typed.
  s << joined(names) << "' ;;\n";
  for (const auto& c : commands) {
    s << "    " << c.name << ") words+=' " << joined(option_words(c.options));
    if (!c.first_words.empty()) s << ' ' << joined(c.first_words);
    s << "' ;;\n";
  }
  s << "  esac\n"
       "  # Options only once a dash is typed, so the choices of a word come first.\n"
       "  if [[ -n $sub && $cur != -* ]]; then\n"
       "    local w choices=\n"
       "    for w in $words; do [[ $w == -* ]] || choices+=\" $w\"; done\n"
       "    words=$choices\n"
       "  fi\n"
       "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
       "}\n"
       "complete -F _tarnwick_cli tarnwick-cli\n";
  return s.str();
}

// zsh counts words from 1, with the command itself first, so the scan for the subcommand starts at
// 2 where bash starts at 1.
std::string zsh(const std::vector<CompletionCommand>& commands,
                const std::vector<CompletionOption>& globals) {
  std::ostringstream s;
  s << "#compdef tarnwick-cli\n"
       "# zsh completion for tarnwick-cli\n"
       "_tarnwick_cli() {\n"
       "  local sub i\n"
       "  for ((i = 2; i < CURRENT; i++)); do\n"
       "    [[ ${words[i]} == -* ]] || { sub=${words[i]}; break }\n"
       "  done\n"
       "  case ${words[CURRENT-1]} in\n";
  for (const auto* o : valued(commands)) {
    s << "    " << o->name << ") ";
    if (!o->values.empty()) s << "compadd -- " << joined(o->values) << "; ";
    s << "return ;;\n";
  }
  s << "  esac\n"
       "  local -a choices\n"
       "  choices=("
    << joined(option_words(globals))
    << ")\n"
       "  case $sub in\n"
       "    '')\n"
       "      local -a described\n"
       "      described=(\n";
  for (const auto& c : commands) {
    std::string summary(c.summary);
    std::string escaped;
    // _describe splits an entry into name and description at a colon, so a colon in the summary
    // gets a backslash. A quote closes the string, adds an escaped quote and opens the string
    // again.
    for (char ch : summary) {
      if (ch == '\'')
        escaped += "'\\''";
      else if (ch == ':')
        escaped += "\\:";
      else
        escaped += ch;
    }
    s << "        '" << c.name << ":" << escaped << "'\n";
  }
  // This branch returns by itself, so the compadd at the end runs only once a subcommand is known.
  s << "      )\n"
       "      _describe 子命令 described\n"
       "      compadd -- --version $choices\n"
       "      return ;;\n";
  for (const auto& c : commands) {
    s << "    " << c.name << ") choices+=(" << joined(option_words(c.options));
    if (!c.first_words.empty()) s << ' ' << joined(c.first_words);
    s << ") ;;\n";
  }
  // The closing test lets the script load in two ways. Autoloaded under the name _tarnwick-cli,
  // its body already is the completion call and passes the arguments on; sourced directly, it
  // registers the function through compdef.
  s << "  esac\n"
       "  compadd -- $choices\n"
       "}\n"
       "if [[ $funcstack[1] == _tarnwick-cli ]]; then\n"
       "  _tarnwick_cli \"$@\"\n"
       "else\n"
       "  compdef _tarnwick_cli tarnwick-cli\n"
       "fi\n";
  return s.str();
}

std::string fish(const std::vector<CompletionCommand>& commands,
                 const std::vector<CompletionOption>& globals) {
  std::ostringstream s;
  std::vector<std::string_view> names;
  for (const auto& c : commands) names.push_back(c.name);
  std::string all = joined(names);
  s << "# fish completion for tarnwick-cli\n"
       "complete -c tarnwick-cli -f\n"
       "complete -c tarnwick-cli -n 'not __fish_seen_subcommand_from "
    << all << "' -l version -s V -d '显示版本'\n";
  // An empty condition leaves out -n, which makes the option valid everywhere; the globals use
  // this.
  auto option_line = [&](const CompletionOption& o, const std::string& condition) {
    s << "complete -c tarnwick-cli";
    if (!condition.empty()) s << " -n " << fish_quoted(condition);
    // fish wants names without dashes: "--platform" gives -l platform and "-y" gives -s y. The
    // name must therefore start with its two dashes, as substr cuts them off unchecked.
    s << " -l " << o.name.substr(2);
    if (!o.short_name.empty()) s << " -s " << o.short_name.substr(1);
    // -r demands a value and leaves it free; -x also rules out file names, so just the listed
    // choices appear.
    if (o.takes_value) s << (o.values.empty() ? " -r" : " -x -a " + fish_quoted(joined(o.values)));
    s << " -d " << fish_quoted(o.help) << '\n';
  };
  for (const auto& o : globals) option_line(o, "");
  for (const auto& c : commands) {
    s << "complete -c tarnwick-cli -n " << fish_quoted("not __fish_seen_subcommand_from " + all)
      << " -a " << c.name << " -d " << fish_quoted(c.summary) << '\n';
    std::string in = "__fish_seen_subcommand_from " + std::string(c.name);
    if (!c.first_words.empty()) {
      s << "complete -c tarnwick-cli -n " << fish_quoted(in) << " -a "
        << fish_quoted(joined(c.first_words)) << '\n';
    }
    for (const auto& o : c.options) option_line(o, in);
  }
  return s.str();
}

}  // namespace

// The match is exact and case-sensitive, so "Bash" yields nullopt.
std::optional<std::string> completion_script(std::string_view shell,
                                             const std::vector<CompletionCommand>& commands,
                                             const std::vector<CompletionOption>& globals) {
  if (shell == "bash") return bash(commands, globals);
  if (shell == "zsh") return zsh(commands, globals);
  if (shell == "fish") return fish(commands, globals);
  return std::nullopt;
}

}  // namespace tarnwick::cli
