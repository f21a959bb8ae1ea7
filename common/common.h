// The common library: every unit the programs of the system share.
#pragma once

#include "common/console/cmdtail.h"
#include "common/files/errortext.h"
#include "common/files/filehandles.h"
#include "common/files/filesource.h"
#include "common/files/pathnames.h"
#include "common/sockets/sockerr.h"
#include "common/sockets/sockserv.h"
