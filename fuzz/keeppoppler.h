// What the resource fuzz targets share: Poppler kept ready between inputs.
#pragma once

#include <cstdlib>
#include <memory>

#include <QByteArray>

#include "standins/lumeta/resourcefile.h"

// Poppler sets up its global tables with the first document and drops them
// with the last; a document kept open for the whole run spares every input
// that set-up, which would otherwise cost more than the decoding.
inline void KeepPopplerReady() {
  static const std::unique_ptr<LumetaResource> kept = [] {
    std::unique_ptr<LumetaResource> r = LumetaResource::FromBytes(QByteArray(
        "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
        "2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
        "3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 72 72]>> endobj\n"
        "trailer <</Root 1 0 R>>\n%%EOF\n"));
    if (!r || !r->Prepare()) std::abort();
    return r;
  }();
}

