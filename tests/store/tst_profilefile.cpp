/*
 * Builds a Qt Test program whose test object is a bare QObject, which has no test functions.
 */
#include <QtTest>
QTEST_APPLESS_MAIN(QObject)
