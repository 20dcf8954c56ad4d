#pragma once
// The Fleet app's domain, and the two addresses built on it: where Tesla reads the app's public
// key, and the link a car's owner opens in the Tesla app to pair that key with the car.
#include <string>
#include <string_view>

namespace tesla {

// A host name as registered for the app: dot-separated labels of letters, digits and '-', none
// empty, none starting or ending with '-', at most 253 characters; no scheme, port or path.
bool isAppDomain(std::string_view domain);

// "https://<domain>/.well-known/appspecific/com.tesla.3p.public-key.pem"
std::string publicKeyUrl(std::string_view domain);
// "https://tesla.com/_ak/<domain>"
std::string pairingLink(std::string_view domain);

}  // namespace tesla
