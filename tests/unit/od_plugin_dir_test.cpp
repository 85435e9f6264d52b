// Where the bridge plug-in is looked for.
#include "server/integrations/bridge_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bw::integrations {
namespace {

// Checks that plugin_dir gives the parent of the install folder, once a trailing slash, "." and
// ".." are resolved, unless BELLWICK_PLUGIN_DIR holds a non-empty path. The variable belongs to
// the whole process, so it is unset before the table and restored at the end.
TEST(OdPluginDir, TheInstallFoldersParentUnlessOverridden) {
    const char* old = std::getenv("BELLWICK_PLUGIN_DIR");
    // Copied, because changing the environment may invalidate the pointer.
    const std::string saved = old ? old : "";
    ::unsetenv("BELLWICK_PLUGIN_DIR");
    static const struct {
        const char* install;
        const char* expected;
    } cases[] = {
        {"/opt/bellwick/bin", "/opt/bellwick/"},
        {"/opt/bellwick/bin/", "/opt/bellwick/"},
        {"/opt/bellwick/./bin", "/opt/bellwick/"},
        {"/opt/bellwick/bin/../app", "/opt/bellwick/"},
    };
    for (const auto& c : cases) EXPECT_EQ(plugin_dir(c.install).string(), c.expected) << c.install;
    ::setenv("BELLWICK_PLUGIN_DIR", "/srv/plugins", 1);
    // The override is used as written, without going to its parent.
    EXPECT_EQ(plugin_dir("/opt/bellwick/bin").string(), "/srv/plugins");
    ::setenv("BELLWICK_PLUGIN_DIR", "", 1);
    EXPECT_EQ(plugin_dir("/opt/bellwick/bin").string(), "/opt/bellwick/") << "an empty override is no override";
    if (old)
        ::setenv("BELLWICK_PLUGIN_DIR", saved.c_str(), 1);
    else
        ::unsetenv("BELLWICK_PLUGIN_DIR");
}

}  // namespace
}  // namespace bw::integrations
