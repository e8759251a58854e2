# Perl peer of the peer files test: Perl XBase (libdbd-xbase-perl).
#
#   peer_xbase.pl dump TABLE [INDEX ...]   the table, then each index walked in key order
#                                          (INDEX: FILE:TYPE:DECIMALS[:dBASE])
#   peer_xbase.pl write TABLE              a table with a memo file written by XBase
#
# The dump is the normalised form the test compares (see peer_dbf.py); each
# index adds lines X<name> <k> R<record> <key> for its k-th entry.
use strict;
use warnings;
use XBase;
use XBase::Index;

sub escape {
    my ($text) = @_;
    $text =~ s/\\/\\\\/g;
    $text =~ s/([^\x20-\x7e\\])/sprintf("\\x%02x", ord($1))/ge;
    return $text;
}

sub normal {
    my ($type, $decimals, $value) = @_;
    return "" unless defined $value;
    if ($type eq "C") { $value =~ s/ +$//; return escape($value); }
    if ($type eq "N") { return $value =~ /\S/ ? sprintf("%.*f", $decimals, $value) : ""; }
    if ($type eq "D") { return $value =~ /^\d{8}$/ ? $value : ""; }
    if ($type eq "L") { return $value ? "T" : "F"; }
    # Expected difference: the engine ends a memo with one 0x1A.
    if ($type eq "M") { $value =~ s/\x1a.*//s; return escape($value); }
    return escape($value);
}

# Day number (Julian day, as index keys hold dates) to YYYYMMDD.
sub day_text {
    my ($jd) = @_;
    my $l = $jd + 68569;
    my $n = int(4 * $l / 146097);
    $l -= int((146097 * $n + 3) / 4);
    my $i = int(4000 * ($l + 1) / 1461001);
    $l = $l - int(1461 * $i / 4) + 31;
    my $j = int(80 * $l / 2447);
    my $d = $l - int(2447 * $j / 80);
    $l = int($j / 11);
    my $m = $j + 2 - 12 * $l;
    my $y = 100 * ($n - 49) + $i + $l;
    return sprintf("%04d%02d%02d", $y, $m, $d);
}

sub dump_table {
    my ($path, @indexes) = @_;
    my $table = XBase->new($path) or die XBase->errstr;
    my @names = $table->field_names;
    for my $r (0 .. $table->last_record) {
        my ($deleted, @values) = $table->get_record($r);
        my $n = $r + 1;
        print "R$n DEL ", ($deleted ? "Y" : "N"), "\n";
        for my $f (0 .. $#names) {
            my $type = $table->field_type($names[$f]);
            print "R$n $names[$f] ", normal($type, $table->field_decimal($names[$f]), $values[$f]), "\n";
        }
    }
    for my $entry (@indexes) {
        # NAME:TYPE:DECIMALS[:dBASE], the type and decimals of the key's
        # field, and dBASE when its keys are in dBASE's byte order.
        my ($file, $type, $decimals, $order) = split /:/, $entry;
        my $reversed = !defined $order || $order ne "dBASE";
        my $index = XBase::Index->new($file) or die XBase::Index->errstr;
        $index->prepare_select;
        my $k = 0;
        while (my ($key, $record) = $index->fetch) {
            ++$k;
            my $text;
            if ($type eq "C") {
                $key =~ s/ +$//;
                $text = escape($key);
            } else {
                # Expected difference: in its own order the engine stores
                # numeric and date keys with their bytes reversed.
                my $value = $reversed ? unpack("d", reverse pack("d", $key)) : $key;
                $text = $type eq "N" ? sprintf("%.*f", $decimals, $value) : $value >= 1e99 ? "" : day_text($value);
            }
            print "X$file $k R$record $text\n";
        }
    }
}

sub write_table {
    my ($path) = @_;
    # XBase adds the extensions itself, in lower case: NAME.dbf and NAME.dbt.
    (my $base = $path) =~ s/\.dbf$//i;
    unlink "$base.dbf", "$base.dbt";
    my $table = XBase->create(
        name => $base,
        field_names => [qw(NAME AMOUNT COUNT BORN PAID NOTES)],
        field_types => [qw(C N N D L M)],
        field_lengths => [20, 10, 5, 8, 1, 10],
        field_decimals => [0, 2, 0, 0, 0, 0],
    ) or die XBase->errstr;
    my @rows = (
        ["Smith", 12.5, 3, "19960305", 1, "Hello memo"],
        ["Adams", -3.25, -42, "18991231", 0, "x" x 600],
        ["", undef, undef, undef, undef, undef],
        ["O'Brien, Jr.", 0, 99999, "20000229", 1, "line1\r\nline2"],
        ["Gone", 1, 1, "20240101", 0, "deleted memo"],
        ["Zed", 1234567.89, 0, "19700101", undef, "z" x 1100],
    );
    for my $n (0 .. 29) {
        push @rows, [sprintf("P%03d", $n), $n * 1.5 - 20, $n, sprintf("%04d%02d%02d", 1950 + $n, 1 + $n % 12, 1 + $n % 28),
                     $n % 2 ? 0 : 1, "memo $n"];
    }
    for my $r (0 .. $#rows) {
        $table->set_record($r, @{ $rows[$r] }) or die $table->errstr;
    }
    $table->delete_record(4) or die $table->errstr;
    $table->close;
}

my $command = shift @ARGV;
if ($command eq "dump") { dump_table(@ARGV); }
elsif ($command eq "write") { write_table(@ARGV); }
else { die "peer_xbase.pl: dump or write\n"; }
