#pragma once
// `corvane keys new DIR` and `corvane keys show`: the key pair the bot signs its Fleet commands
// with. `new` makes it in DIR (the private key readable by its owner alone, the public key beside
// it; an existing file is never replaced) and says where the app's domain must serve the public
// key and which link pairs it with a car; `show` prints the public key of CORVANE_TESLA_KEY_FILE,
// ready to be served. Neither prints or writes the private key anywhere else.
#include <string>
#include <vector>

namespace bot {

// `operands` are {"new", DIR} or {"show"}. 0 when done; otherwise a sentence on standard error
// and 1 (the pair could not be made) or kUsageStatus (no usable key file is set).
int runKeys(const std::vector<std::string>& operands);

}  // namespace bot
