#include "config/store/Mdl_FicheiroConf.h"
