// The one symbol "Orvat 2.clap" exports: the entry record through which a
// host reaches the plug-in factory.

#include "OrvatSynthPlugin.h"

const clap_plugin_entry clap_entry{CLAP_VERSION, orvat::kt_clap_init, orvat::kt_clap_deinit,
                                   orvat::kt_clap_get_factory};
