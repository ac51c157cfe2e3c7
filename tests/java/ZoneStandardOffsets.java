import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.time.DateTimeException;
import java.time.Instant;
import java.time.ZoneId;
import java.time.zone.ZoneOffsetTransition;
import java.time.zone.ZoneRules;

// java.time's view of zones, for the DST share tests. Each input line is
// "ZONE START END INSTANT...", in epoch seconds; each output line is "?"
// for a zone java.time lacks, else the zone's offset changes in
// [START, END) as "WHEN:OFFSET,..." (or "-" for none), then for each
// instant "TOTAL/STANDARD/SAVINGS", all in seconds.
public class ZoneStandardOffsets {
    public static void main(String[] args) throws IOException {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        PrintWriter out = new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out)));
        for (String line; (line = in.readLine()) != null; ) {
            String[] words = line.split(" ");
            ZoneRules rules;
            try {
                rules = ZoneId.of(words[0]).getRules();
            } catch (DateTimeException e) {
                out.println("?");
                continue;
            }
            out.print(changes(rules, Long.parseLong(words[1]), Long.parseLong(words[2])));
            for (int i = 3; i < words.length; i++) {
                Instant instant = Instant.ofEpochSecond(Long.parseLong(words[i]));
                out.print(' ');
                out.print(rules.getOffset(instant).getTotalSeconds());
                out.print('/');
                out.print(rules.getStandardOffset(instant).getTotalSeconds());
                out.print('/');
                out.print(rules.getDaylightSavings(instant).getSeconds());
            }
            out.println();
        }
        out.flush();
    }

    private static String changes(ZoneRules rules, long start, long end) {
        StringBuilder listed = new StringBuilder();
        Instant from = Instant.ofEpochSecond(start - 1);
        for (ZoneOffsetTransition t; (t = rules.nextTransition(from)) != null
                && t.toEpochSecond() < end; from = t.getInstant()) {
            if (listed.length() > 0) listed.append(',');
            listed.append(t.toEpochSecond()).append(':').append(t.getOffsetAfter().getTotalSeconds());
        }
        return listed.length() > 0 ? listed.toString() : "-";
    }
}
