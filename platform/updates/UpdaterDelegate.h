#pragma once
// What the updater asks of the application; every operation has a default.

#include "foundation/Value.h"

namespace updates {

class Updater;

class UpdaterDelegate {
 public:
  // Extra query parameters of the feed request: dictionaries whose "key" and "value" are texts
  // (numbers are sent as their decimal text). `sendingSystemProfile` tells whether the user allows
  // the system profile to be sent with this check.
  virtual foundation::Array feedParametersForUpdaterSendingSystemProfile(Updater&, bool /*sendingSystemProfile*/) {
    return {};
  }

 protected:
  ~UpdaterDelegate() = default;
};

}  // namespace updates
