// The common library: every unit the programs of the system share.
#pragma once

#include "common/composer/composerhost.h"
#include "common/composer/format8r.h"
#include "common/console/cmdtail.h"
#include "common/files/errortext.h"
#include "common/files/filehandles.h"
#include "common/files/filesource.h"
#include "common/files/pathnames.h"
#include "common/fonts/fontlib.h"
#include "common/fonts/uvspace.h"
#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "common/host/paramstream.h"
#include "common/host/shortstring.h"
#include "common/host/textchannel.h"
#include "common/numeric/roundeven.h"
