#pragma once
// A store the size of a busy department's: many patients and reports with realistic text, for the
// benchmarks of the controllers and the UI.

#include <QString>

namespace corvanta {

// Writes `patients` patients and `reports` reports (drafts and finalized, spread over a year, each
// with a ~1,400-character transcript and structured values) into the store in `directory`, and
// returns once everything is on disk. The same `seed` gives the same store.
void seedLargeStore(const QString& directory, int patients, int reports, unsigned seed);

// The folder of a pristine seeded store under /tmp, seeded on first use and kept for later runs:
// a store of 100,000 reports takes minutes to write. Never write into it; copy it with
// copyStoreFiles first.
QString cachedLargeStore(int patients, int reports, unsigned seed);

// Copies the data files of the store in `from` into `to` (created if missing).
void copyStoreFiles(const QString& from, const QString& to);

}  // namespace corvanta
