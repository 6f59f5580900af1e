#pragma once
// A signed report as a FHIR R4 transaction Bundle: the patient, the DiagnosticReport with its PDF, one
// Observation per coded value and, in a multiple pregnancy, one BodyStructure per fetus.
//
// Per fetus the bundle follows the pattern of the FHIR R4 BodyStructure example "fetus" (a fetus
// as a body structure of the mother, for systems that do not make it a Patient) together with the
// fetus observations of the HL7 Netherlands birth-care profiles (bc-FetusObservation): the mother is
// the subject, the fetus the focus.
//
// Sending it twice never makes two reports: every resource is written on a condition on its own
// business identifier (the patient is created only when none has its identifier; the report and
// its observations are updated in place by the report's id), and the bundle's identifier is the
// same for every send of one signed version.

#include "services/report_record.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace corvanta {

struct FhirOptions {
    // The identifier system of the clinic's patient IDs (the hospital number).
    QString patientIdSystem = QStringLiteral("urn:corvanta:patient-id");
    // The identifier system of this program's own patient records, for a patient without an ID.
    QString programPatientIdSystem = QStringLiteral("urn:corvanta:patient");
    // The identifier system this program gives its reports and their observations.
    QString reportIdSystem = QStringLiteral("urn:corvanta:report");
    // The identifier system of accession numbers.
    QString accessionSystem = QStringLiteral("urn:corvanta:accession");
};

nlohmann::ordered_json fhirTransactionBundle(const ReportRecord& record, const FhirOptions& options = {});

// The bundle's identifier value ("urn:uuid:…"): the same for every send of one signed version.
QString fhirBundleId(const ReportRecord& record);

// The FHIR status of a report and its observations.
QString fhirStatus(ResultStatus status);

}  // namespace corvanta
