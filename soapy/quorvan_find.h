#pragma once

// The module's entry points, registered under the driver key "quorvan".

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Types.hpp>

namespace quorvan_soapy {

// With link=: the server's receivers (those with serial= only); nothing when the probe fails
// (its reason is logged). Without one, when driver=quorvan is given: the receivers of the
// Quorvan servers that answer on the local network.
SoapySDR::KwargsList findQuorvan(const SoapySDR::Kwargs& args);

// Probes link= and opens serial= (the first receiver without one). Throws
// std::runtime_error with the command-line tool's text when it cannot.
SoapySDR::Device* makeQuorvan(const SoapySDR::Kwargs& args);

}  // namespace quorvan_soapy
