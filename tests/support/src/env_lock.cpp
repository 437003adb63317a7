// Definition of the suite's process-wide lock.
#include "version_changelog/env_lock.hpp"

namespace version_changelog {

constinit std::mutex ENV_LOCK;

}  // namespace version_changelog
