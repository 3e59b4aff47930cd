#pragma once
// The site of a page address, as browsers group frames: the scheme and the registrable domain
// (one label above the public suffix), so that music.example.co.uk and www.example.co.uk share a
// site and ads.example.net does not.

#include <optional>
#include <string>

#include "foundation/Url.h"

namespace quellora {

// "scheme://registrable-domain"; for a host without one (an IP address, "localhost") the host
// itself stands in. None for an address without a host.
std::optional<std::string> siteOfURL(const foundation::Url& url);

}  // namespace quellora
