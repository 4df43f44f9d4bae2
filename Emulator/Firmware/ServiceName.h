// A firmware service's name as host code writes it, checked against the
// one catalogue (Contract/ServiceCatalogue.h) when it is compiled:
// a misspelt or unknown service does not build.
#pragma once

#include <Contract/ServiceCatalogue.h>

#include <string>

namespace qv::emu {

struct ServiceName {
  // Implicit, so a literal can stand where a ServiceName is taken.
  consteval ServiceName(const char* text) : name(text) {  // NOLINT(google-explicit-constructor)
    if (contract::ServiceIndex(text) == contract::kServiceCount) {
      throw "not a service in the firmware's catalogue";
    }
  }
  const char* name;
  operator std::string() const { return name; }  // NOLINT(google-explicit-constructor)
};

}  // namespace qv::emu
