// Stand-ins for classes of pcncnf3 whose sources are not in this tree yet (TdrConf is built
// on the cfgmain branch): the library's meta-object code names their constructors and
// destructors, so a test program could not load it without them. CMake compiles each part
// only while the class's own source is missing; none of these tests use the classes.
#include <QDialog>
#include <QObject>

#if !PCN_HAVE_TDRCONF_SOURCE
#include "config/TdrConf.h"
TdrConf::TdrConf(QObject *parent) : QObject(parent) {}
TdrConf::~TdrConf() = default;
#endif

#if !PCN_HAVE_FRMCONFIGPRF_SOURCE
#include "config/FrmConfigPrf.h"
FrmConfigPrf::FrmConfigPrf(QWidget *parent) : QDialog(parent) {}
FrmConfigPrf::~FrmConfigPrf() = default;
#endif
