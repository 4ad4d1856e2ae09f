// Registers the driver when SoapySDR loads the module.
#include <SoapySDR/Registry.hpp>

#include "soapy/device_options.h"
#include "soapy/quorvan_find.h"

static SoapySDR::Registry registerQuorvan(quorvan_soapy::kDriverKey, &quorvan_soapy::findQuorvan,
                                          &quorvan_soapy::makeQuorvan, SOAPY_SDR_ABI_VERSION);
