/*
 * Checks affinity identifiers against a fixed table through a hash set.
 */
#include "datasource/domain/supported_affinities.h"

#include <array>
#include <string>
#include <unordered_set>

namespace tessel {
namespace {

// Deployment data: "%" + vendor prefix + "." + affinity name, 8 to 16 characters each.
constexpr std::array<std::string_view, 20> kSupportedAffinities = {
    "%LWD.LINUX_OS", "%LWD.UNIX_OS",  "%LWD.WIN_OS",   "%LWD.ZOS_SYS", "%LWD.DB_CORE",
    "%LWD.DB_REPL",  "%LWD.MQ_QMGR",  "%LWD.MQ_CHAN",  "%LWD.APP_SRV", "%LWD.WEB_SRV",
    "%LWD.JVM",      "%LWD.K8S_NODE", "%LWD.K8S_POD",  "%LWD.NET_IF",  "%LWD.STORAGE",
    "%LWD.LOG_FILE", "%LWD.HTTP_PRB", "%LWD.CICS_REG", "%LWD.IMS_SYS", "%LWD.SAP_INST",
};

// The static local is initialized on the first call, and C++ makes that safe across threads. The
// set holds views into string literals, which live as long as the program. The array's size is
// spelled out, so adding a name means raising that number too.
const std::unordered_set<std::string_view>& Set() {
  static const std::unordered_set<std::string_view> kSupported(kSupportedAffinities.begin(),
                                                               kSupportedAffinities.end());
  return kSupported;
}

}  // namespace

bool IsSupportedAffinity(std::string_view affinity_id) { return Set().count(affinity_id) > 0; }

}  // namespace tessel
