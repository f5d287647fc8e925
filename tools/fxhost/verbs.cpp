#include "tools/fxhost/verbs.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "tools/fxhost/call.hpp"
#include "tools/fxhost/check/check.hpp"
#include "tools/fxhost/describe.hpp"
#include "tools/fxhost/speed.hpp"

namespace fxhost {

namespace {

// A verb's options live as long as its runner, which reads them once the
// command line is parsed.
template <class Options, CLI::App* (*add)(CLI::App&, Options&), exit_status (*run)(const Options&)>
added_verb bind(CLI::App& app) {
    auto options = std::make_shared<Options>();
    CLI::App* command = add(app, *options);
    return {command, [options] { return run(*options); }};
}

#define FX_VERB(name) verb{#name, &bind<name##_options, &add_##name##_command, &run_##name>},
constexpr verb all_verbs[] = {
#include "tools/fxhost/verbs.inc"
};
#undef FX_VERB

}  // namespace

std::vector<added_verb> add_verbs(CLI::App& app) {
    std::vector<added_verb> added;
    for (const verb& v : all_verbs) {
        added.push_back(v.add(app));
        if (added.back().command->get_name() != v.name)
            throw std::logic_error("the verb " + std::string(v.name) + " adds the command '" +
                                   added.back().command->get_name() + "'");
    }
    return added;
}

exit_status run_parsed(const std::vector<added_verb>& added) {
    for (const added_verb& v : added)
        if (*v.command) return v.run();
    // The parser requires one command, and every command is a verb's.
    throw std::logic_error("no verb was parsed");
}

}  // namespace fxhost
