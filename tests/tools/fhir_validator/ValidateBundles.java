// Validates FHIR R4 resources (JSON files) against the R4 core definitions, offline, and prints one
// line per file: "FILE<TAB>errors=N<TAB>warnings=N", then one line per error or warning:
// "  SEVERITY<TAB>LOCATION<TAB>MESSAGE". One JVM validates every file it is given, so a test pays
// the start-up once. Code systems the machine has no copy of (LOINC, SNOMED CT) cannot be checked
// offline: those codes are reported by the validator as not checked, never as wrong, and are left
// out of the counts; every other binding (status codes, gender, UCUM units, MIME types) is checked.

import ca.uhn.fhir.context.FhirContext;
import ca.uhn.fhir.context.support.DefaultProfileValidationSupport;
import ca.uhn.fhir.validation.FhirValidator;
import ca.uhn.fhir.validation.ResultSeverityEnum;
import ca.uhn.fhir.validation.SingleValidationMessage;
import ca.uhn.fhir.validation.ValidationResult;
import org.hl7.fhir.common.hapi.validation.support.CommonCodeSystemsTerminologyService;
import org.hl7.fhir.common.hapi.validation.support.InMemoryTerminologyServerValidationSupport;
import org.hl7.fhir.common.hapi.validation.support.SnapshotGeneratingValidationSupport;
import org.hl7.fhir.common.hapi.validation.support.ValidationSupportChain;
import org.hl7.fhir.common.hapi.validation.validator.FhirInstanceValidator;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

public class ValidateBundles {
    // Messages about code systems that cannot be looked up offline: not a verdict on the resource.
    static boolean unverifiableTerminology(String message) {
        String m = message.toLowerCase();
        return (m.contains("loinc.org") || m.contains("snomed.info"))
            && (m.contains("unknown") || m.contains("not be checked") || m.contains("unable to")
                || m.contains("could not be validated") || m.contains("not found") || m.contains("no terminology"));
    }

    public static void main(String[] args) throws Exception {
        FhirContext ctx = FhirContext.forR4();
        ValidationSupportChain chain = new ValidationSupportChain(new DefaultProfileValidationSupport(ctx),
            new CommonCodeSystemsTerminologyService(ctx), new InMemoryTerminologyServerValidationSupport(ctx),
            new SnapshotGeneratingValidationSupport(ctx));
        FhirInstanceValidator module = new FhirInstanceValidator(chain);
        module.setAnyExtensionsAllowed(false);
        FhirValidator validator = ctx.newValidator().registerValidatorModule(module);
        int failed = 0;
        for (String file : args) {
            String text = Files.readString(Path.of(file), StandardCharsets.UTF_8);
            ValidationResult result = validator.validateWithResult(text);
            int errors = 0, warnings = 0;
            StringBuilder lines = new StringBuilder();
            for (SingleValidationMessage msg : result.getMessages()) {
                ResultSeverityEnum sev = msg.getSeverity();
                if (sev == ResultSeverityEnum.INFORMATION) continue;
                if (unverifiableTerminology(msg.getMessage())) continue;
                if (sev == ResultSeverityEnum.ERROR || sev == ResultSeverityEnum.FATAL)
                    errors++;
                else
                    warnings++;
                lines.append("  ")
                    .append(sev.name())
                    .append('\t')
                    .append(msg.getLocationString())
                    .append('\t')
                    .append(msg.getMessage().replace('\n', ' '))
                    .append('\n');
            }
            if (errors > 0) failed++;
            System.out.print(file + "\terrors=" + errors + "\twarnings=" + warnings + "\n" + lines);
        }
        System.out.flush();
        System.exit(failed == 0 ? 0 : 1);
    }
}
