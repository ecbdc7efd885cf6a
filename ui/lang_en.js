// English catalogue of the page: Czech text → English text. "{}" stands for a
// value filled in by the code; "{1}", "{2}" … reorder the values.
'use strict';
I18N.add({
  // Start and requests
  'Neplatná odpověď ({})': 'Invalid response ({})',

  // The program not reachable, or started again
  'Tallox není dostupný': 'Tallox is not reachable',
  'Program neběží, nebo byl ukončen či spuštěn znovu – čísla na stránce nemusí být aktuální. Spusť Tallox a otevři stránku znovu z ikony u hodin nebo z adresy, kterou vypsal při startu.':
    'The program is not running, or it was quit or started again – the figures on this page may be out of date. Start Tallox and open the page again from the tray icon or from the address it printed at start.',
  'Stránka už neplatí': 'This page is no longer valid',
  'Tallox byl spuštěn znovu. Otevři stránku znovu z ikony u hodin nebo z adresy, kterou vypsal při startu.':
    'Tallox was started again. Open the page again from the tray icon or from the address it printed at start.',

  // Header
  'O aplikaci': 'About',
  'Zobrazení': 'View',
  'Projekty': 'Projects',
  'Pracovní doba': 'Work time',
  'Které PC': 'Which PC',
  'tento': 'this',
  'Všechna PC': 'All PCs',
  'Počítá · od {}': 'Counting · since {}',
  'Čeká na tebe (myš / klávesnice)': 'Waiting for you (mouse / keyboard)',
  'Nepočítá (spánek)': 'Not counting (sleep)',
  'Nepočítá – zvol projekt': 'Not counting – pick a project',
  'čeká na tebe': 'waiting for you',
  'spánek': 'sleep',
  'Kliknutím zastavíš počítání': 'Click to stop counting',
  'Počítání zastaveno': 'Counting stopped',
  'Export do PDF (Ctrl+P)': 'Export to PDF (Ctrl+P)',
  'Nastavení (Ctrl+,)': 'Settings (Ctrl+,)',

  // Resumption banner
  'Nic se nepočítá': 'Nothing is counted',
  '(start PC nebo spánek delší než 15 min)': '(PC start or sleep longer than 15 min)',
  'Pokračovat na projektu': 'Continue with project',
  'Pokračovat': 'Continue',
  'Ne': 'No',

  // Month header and fund
  'Předchozí měsíc': 'Previous month',
  'Předchozí měsíc (←)': 'Previous month (←)',
  'Další měsíc': 'Next month',
  'Další měsíc (→)': 'Next month (→)',
  'Tento měsíc': 'This month',
  'Aktuální měsíc (Home)': 'Current month (Home)',
  'odpracováno': 'worked',
  'Fond do dneška: {} h': 'Target to date: {} h',
  'fond {} h': 'target {} h',
  '({} prac. dní × {} h)': '({} working days × {} h)',
  'k dnešku': 'to date',
  'rozdíl': 'difference',
  'odpracovaných dní · Ø': 'days worked · avg',
  'Nastavení → Státní svátky': 'Settings → Public holidays',

  // Cards
  'Dnes': 'Today',
  'Včera': 'Yesterday',
  'Tento týden': 'This week',
  '{} · od {}': '{} · since {}',
  'PC dnes neběželo': 'PC not running today',
  'Fond měsíce': 'Monthly target',
  'splněn': 'met',
  '+{} h navíc': '+{} h extra',
  'chybí {} h': '{} h short',
  'už žádný pracovní den': 'no working day left',
  'Do konce měsíce': 'Until month end',
  // Day counts are composed in the page language; these rows serve texts that arrive in Czech.
  'den': 'day',
  'dny': 'days',
  'dní': 'days',
  'h/den': 'h/day',
  '{} · chybí {} h{}': '{} · {} h short{}',
  '· dnes ještě {}': '· {} more today',
  'Do konce měsíce zbývá {} prac. dní (vč. dneška). Do fondu {} h chybí {} h – to je průměrně {} denně.':
    'Working days left this month, today included: {1}. Of the {2} h target, {3} h are still missing – that is {4} a day on average.',

  // Projects view
  'Filtr projektů': 'Project filter',
  'na projektech': 'on projects',
  'Všechny projekty': 'All projects',
  'Dnes na projektech': 'Today on projects',
  'celkem': 'total',
  'Počítá se': 'Counting',
  'nic': 'nothing',
  'zvol projekt Start': 'press Start on a project',
  'Nový projekt': 'New project',
  'Založ projekt, zvol Start – Tallox počítá, dokud PC běží a projekt je zvolený.':
    'Create a project and press Start – Tallox counts while the PC is running and the project is selected.',
  'Čas projektu je celkový – od začátku, ze všech PC.':
    'Project time is the grand total – since the start, from all PCs.',
  'Archiv': 'Archive',
  'Upravit projekt': 'Edit project',
  'dnes': 'today',
  'měsíc': 'month',
  'teď': 'now',
  'zatím bez času': 'no time yet',
  'Zastavit': 'Stop',
  'Práce pro zaměstnavatele (např. z domova) – zapíše se do pracovní doby, bez odečtu oběda.':
    'Work for your employer (e.g. from home) – goes into work time, no lunch deducted.',
  'Počítá se:': 'Counting:',
  'Export PDF': 'Export PDF',

  // Chart
  'Kdy PC běželo': 'When the PC was running',
  'Kdy se pracovalo na projektech': 'When you worked on projects',
  'Rozsah osy': 'Axis range',
  'Pracovní': 'Working hours',
  'záznam Tallox': 'Tallox record',
  'z protokolu Windows': 'from the Windows log',
  'ze systémového žurnálu': 'from the system journal',
  'ručně': 'manual',
  'z projektového režimu (bez oběda)': 'from project mode (no lunch deducted)',
  'víkend': 'weekend',
  'svátek': 'public holiday',
  'hodin': 'hours',
  'upraveno ručně': 'edited manually',
  'Oběd {} min ({}–{}) se odečítá': 'Lunch {} min ({}–{}) is deducted',
  'PC běželo {} − oběd {} min = {}': 'PC ran {} − lunch {} min = {}',
  'Klik = upravit den': 'Click = edit day',
  'Týden {}': 'Week {}',
  'právě běží': 'running now',
  'doplněno z protokolu Windows': 'filled in from the Windows log',
  'doplněno ze systémového žurnálu': 'filled in from the system journal',
  'doplněno ručně': 'added manually',
  'Na projektech tento měsíc nic': 'No project time this month',
  'Zvol projekt tlačítkem Start (nebo v nabídce ikony u hodin) – Tallox pak počítá, dokud PC běží.':
    'Pick a project with Start (or in the tray icon menu) – Tallox then counts while the PC is running.',
  'Tento měsíc zatím nic': 'Nothing this month yet',
  'Tallox zapisuje každou minutu, kdy PC běží – první pruh se objeví hned. Starší dny jde doplnit ze systémového žurnálu v':
    'Tallox records every minute the PC is running – the first bar appears right away. Older days can be filled in from the system journal in',
  'Za tento měsíc nejsou žádná data. Dny, kdy ještě Tallox neběželo, jde doplnit ze systémového žurnálu v':
    'No data for this month. Days before Tallox was running can be filled in from the system journal in',
  'Nastavení → Import ze žurnálu': 'Settings → Import from the journal',

  // Segment pop-up
  'Smazat úsek': 'Delete segment',
  'Běžící úsek nejde smazat.': 'A running segment can\'t be deleted.',
  'Smazat jde jen u konkrétního PC.': 'Deleting works only for a specific PC.',
  'Upravit den': 'Edit day',
  'Opravdu smazat? Čas se z výkazu odebere.': 'Really delete? The time will be removed from the report.',
  'Opravdu smazat? Čas se z projektu odebere (jen záznam tohoto PC).':
    'Really delete? The time will be removed from the project (only this PC\'s record).',
  'Ano, smazat': 'Yes, delete',
  'Úsek smazán': 'Segment deleted',
  'Upravit jde jen den tohoto PC – přepni nahoře na tento PC.':
    'Only days of this PC can be edited – switch to this PC at the top.',

  // Day editor
  'Začátek úseku': 'Segment start',
  'Konec úseku': 'Segment end',
  'Odebrat úsek': 'Remove segment',
  'běží': 'running',
  'Žádný čas. Přidej úsek nebo celý den.': 'No time. Add a segment or a whole day.',
  'celkem {} h': 'total {} h',
  '(oběd se odečte, max {} min)': '(lunch deducted, max {} min)',
  '+ Přidat úsek': '+ Add segment',
  '+ Celý den (služební cesta)': '+ Whole day (business trip)',
  'Poznámka ke dni': 'Note for the day',
  'např. Služební cesta Brno, přišel jsem v 7:00': 'e.g. Business trip to Brno, arrived at 7:00',
  'Upravený nebo doplněný čas se uloží jako': 'Edited or added time is saved as',
  '(v grafu a PDF jantarově). Ručně upravený den už import z Windows nemění.':
    '(amber in the chart and PDF). The Windows import no longer changes a manually edited day.',
  'Zrušit': 'Cancel',
  'Uložit den': 'Save day',
  'Každý úsek musí mít konec po začátku.': 'Each segment must end after it starts.',
  'Den uložen': 'Day saved',

  // Export dialog
  'Export do PDF': 'Export to PDF',
  'Co exportovat': 'What to export',
  '(archiv)': '(archived)',
  'Rozsah výkazu': 'Report range',
  'Celá doba projektu': 'Whole project',
  'Souhrn hodin a částky po měsících, pak graf a tabulka každého měsíce':
    'Hours and amount by month, then the chart and table of each month',
  'Graf po dnech + tabulka příchod / odchod': 'Chart by day + table of start / end times',
  'Pracovní doba ({})': 'Work time ({})',
  'Celý rok {}': 'Whole year {}',
  'Souhrn po měsících, pak stránky měsíců se záznamem':
    'Summary by month, then pages of the months with records',
  'Rozsah měsíců': 'Range of months',
  'od': 'from',
  'do': 'to',
  'Přidat tabulku po dnech (časy úseků)': 'Add a table by day (segment times)',
  'Po uložení PDF otevřít': 'Open the PDF after saving',
  'Projekt: hodiny ze všech PC, částka = hodiny × sazba':
    'Project: hours from all PCs, amount = hours × rate',
  '·': '·',
  'jméno ve výkazu:': 'name on the report:',
  '· jméno ve výkazu:': '· name on the report:',
  '· jméno do výkazu jde nastavit v Nastavení': '· the name on the report can be set in Settings',
  'Uložit PDF…': 'Save PDF…',
  'Vyber oba měsíce.': 'Select both months.',
  'PDF uloženo:': 'PDF saved:',

  // Project dialog
  'Název': 'Name',
  'např. Web pro zákazníka': 'e.g. Website for a client',
  'Barva': 'Colour',
  'Vlastní barva': 'Custom colour',
  'Sazba za hodinu': 'Hourly rate',
  '0 = bez sazby': '0 = no rate',
  'Měna': 'Currency',
  'Částka = odpracované hodiny × sazba. Ukazuje se v kartě projektu, v Home Assistant a v PDF.':
    'Amount = hours worked × rate. Shown on the project card, in Home Assistant and in the PDF.',
  'Archivovat (projekt je hotový – skryje se z nabídky, data zůstanou)':
    'Archive (the project is finished – hidden from the menu, the data stays)',
  'Smazat': 'Delete',
  'Smazat projekt i jeho čas na tomto PC? Nejde vrátit – hotový projekt raději archivuj.':
    'Delete the project and its time on this PC? This can\'t be undone – better archive a finished project.',
  'Uložit': 'Save',
  'Projekt uložen': 'Project saved',
  'Projekt založen – spusť ho tlačítkem Start': 'Project created – press Start to count',
  'Projekt smazán': 'Project deleted',
  'Sazba: napiš číslo, např. 850, 1 500 nebo 12,5.': 'Rate: type a number, e.g. 850, 1,500 or 12.5.',

  // Footer
  'Chyba zápisu: {}': 'Write error: {}',
  'Home Assistant: připojuji…': 'Home Assistant: connecting…',

  // Settings drawer
  'Pracovní doba na den: napiš počet hodin, např. 8, 7,5 nebo 7:30.':
    'Working hours per day: type a number of hours, e.g. 8, 7.5 or 7:30.',
  'Oběd: napiš celý počet minut, např. 30 (0 = vypnuto).':
    'Lunch: type a whole number of minutes, e.g. 30 (0 = off).',
  'Nečinnost: napiš celý počet minut, např. 15 (0 = vypnuto).':
    'Inactivity: type a whole number of minutes, e.g. 15 (0 = off).',
  'Nastavení': 'Settings',
  'Zavřít': 'Close',
  'Obecné': 'General',
  'Import ze žurnálu': 'Import from the journal',
  'Zapnuto: po startu PC se hned počítá pracovní doba. Vypnuto: počítá se jen na projekt, který zvolíš (v okně nebo v nabídce ikony u hodin) – bez oběda a bez fondu. Platí jen pro tento PC.':
    'On: work time is counted right after the PC starts. Off: time is counted only on the project you pick (in the window or in the tray icon menu) – no lunch, no monthly target. Applies to this PC only.',
  'Office mode: počítá se pracovní doba': 'Office mode: counting work time',
  'Projekty: nic se nepočítá, dokud nezvolíš projekt': 'Projects: nothing counts until you pick a project',
  'Spouštět po přihlášení': 'Start at login',
  'Tallox se po přihlášení spustí jen jako ikona u hodin a začne počítat. Platí pro tento PC.':
    'After login Tallox starts as a tray icon only and starts counting. Applies to this PC.',
  'Tallox se spustí po přihlášení (u hodin)': 'Tallox will start at login (in the tray)',
  'Spouštění po přihlášení vypnuto': 'Start at login turned off',
  'Pracovní doba na den (fond)': 'Working hours per day (target)',
  'hodin · fond = pracovní dny (bez víkendů a státních svátků) × hodiny':
    'hours · target = working days (without weekends and public holidays) × hours',
  'Státní svátky': 'Public holidays',
  'Země': 'Country',
  'Oblast': 'Region',
  'Aktualizovat': 'Refresh',
  'Načítám svátky…': 'Loading holidays…',
  'Česko (zabudované)': 'Czechia (built in)',
  'Celá země': 'Whole country',
  'Česko je zabudované: {} státních svátků v roce {}. Svátky jiných zemí se stahují ze služby Nager.Date a ukládají se k datům programu – pak fungují i bez internetu.':
    'Czechia is built in: {} public holidays in {}. Other countries\' holidays are downloaded from the Nager.Date service and stored with the program\'s data – after that they work offline.',
  '{} státních svátků v roce {}': '{} public holidays in {}',
  '· staženo {} z Nager.Date. Oblast přidá svátky, které platí jen v ní.':
    '· downloaded {} from Nager.Date. A region adds holidays valid only there.',
  'Svátky se nepodařilo stáhnout – {}. Než se to povede, počítá se jen s víkendy.':
    'Holidays could not be downloaded – {}. Until then only weekends count.',
  'Oběd (nepočítá se)': 'Lunch (not counted)',
  'Oběd – minut': 'Lunch – minutes',
  'minut v okně od': 'minutes in the window from',
  'Začátek okna oběda': 'Lunch window start',
  'Konec okna oběda': 'Lunch window end',
  'Z každého dne se odečte pauza na oběd. Když PC v tom okně už tolik spalo nebo bylo vypnuté, nic dalšího se neodečte. Dnešní oběd se odečte až po konci okna. 0 = vypnuto.':
    'A lunch break is deducted from each day. When the PC was already asleep or off that long within the window, nothing more is deducted. Today\'s lunch is deducted only after the window ends. 0 = off.',
  'Nepočítat nečinnost delší než': 'Don\'t count inactivity longer than',
  'Nepočítat nečinnost delší než – minut': 'Don\'t count inactivity longer than – minutes',
  'minut · 0 = počítá se vše, dokud PC běží (výchozí)':
    'minutes · 0 = everything counts while the PC runs (default)',
  'Když déle nepřijde žádný pohyb myši ani klávesa, úsek skončí u posledního vstupu a začne znovu, jakmile se vrátíš.':
    'With no mouse or keyboard input for longer, the segment ends at the last input and starts again when you are back.',
  'Jméno ve výkazu PDF': 'Name on the PDF report',
  'např. Jan Novák': 'e.g. John Smith',
  'Vzhled': 'Appearance',
  'Podle systému': 'System',
  'Světlý': 'Light',
  'Tmavý': 'Dark',
  'Kde jsou data': 'Where the data is',
  '{} · tento PC: {}. Každé PC zapisuje jen do své složky, takže přes Dropbox nevznikají konflikty.':
    '{} · this PC: {}. Each PC writes only to its own folder, so there are no conflicts via Dropbox.',
  '· tento PC:': '· this PC:',
  '. Každé PC zapisuje jen do své složky, takže přes Dropbox nevznikají konflikty.':
    '. Each PC writes only to its own folder, so there are no conflicts via Dropbox.',
  'Otevřít složku tohoto PC': 'Open this PC\'s folder',
  'Jak se počítá čas': 'How time is counted',
  'Tallox každou minutu zapíše, že PC běží.': 'Every minute Tallox records that the PC is running.',
  'Čas běží od zapnutí nebo probuzení PC do vypnutí nebo uspání; spánek ani hibernace se nepočítají.':
    'Time runs from power-on or wake-up to shutdown or sleep; sleep and hibernation don\'t count.',
  'Po probuzení se začne počítat až s prvním pohybem myši nebo klávesou – síť totiž PC často budí v noci.':
    'After a wake-up counting starts only with the first mouse or keyboard input – networks often wake PCs at night.',
  'Když Tallox neběží, nepočítá se nic; starší dny jde doplnit importem.':
    'While Tallox isn\'t running nothing is counted; older days can be filled in by the import.',

  // Import pane
  'Systém si do svého': 'The system records in its',
  'žurnálu': 'journal',
  'zapisuje, kdy se PC zapnulo, vyplo, uspalo a probudilo. Z toho jde doplnit dny, kdy ještě Tallox neběželo.':
    'when the PC started, shut down, went to sleep and woke up. Days before Tallox was running can be filled in from it.',
  'Načíst od': 'Load from',
  'Načíst náhled': 'Load preview',
  'Čtu systémový žurnál…': 'Reading the system journal…',
  'Žurnál na tomto PC sahá do {} – starší záznamy už systém smazal.':
    'The journal on this PC goes back to {} – the system has already deleted older records.',
  'V žurnálu od {} nebyly nalezeny žádné záznamy o startu / vypnutí PC.':
    'No PC start / shutdown records were found in the journal since {}.',
  'Nalezeno v žurnálu': 'Found in the journal',
  'Tallox už má': 'Tallox already has',
  'Doplní se': 'Will be added',
  'Pod každým dnem je vidět, kdy podle žurnálu PC běželo a čím který úsek začal a skončil. Přesný seznam událostí je v souboru':
    'Under each day you can see when the PC ran according to the journal and what started and ended each segment. The exact list of events is in the file',
  'Den': 'Day',
  'V žurnálu': 'In the journal',
  'Už je': 'Already there',
  'Importovat {} h': 'Import {} h',
  '{} událostí · {} úseků. Doplní se jen čas, který Tallox ještě nemá; v grafu bude světlejší.':
    '{} events · {} segments. Only time Tallox doesn\'t have yet is added; it is lighter in the chart.',
  'Importováno {} h ({} úseků)': 'Imported {} h ({} segments)',
  'Hotovo – doplněno {} h. Import jde kdykoli vrátit tlačítkem níže.':
    'Done – {} h added. The import can be undone any time with the button below.',
  'Vrátit import': 'Undo import',
  'Smaže všechny úseky doplněné ze systémového žurnálu na tomto PC. Vlastní záznam Tallox zůstane.':
    'Deletes all segments filled in from the system journal on this PC. Tallox\'s own record stays.',
  'Odebrat importovaná data': 'Remove imported data',
  'Opravdu odebrat? Klikni znovu': 'Really remove? Click again',
  'Importovaná data odebrána': 'Imported data removed',
  'Žádná importovaná data nebyla': 'There was no imported data',

  // Home Assistant pane
  'Tallox každou minutu pošle hodiny (dnes, včera, týden, měsíc …) přes MQTT do Home Assistant. Senzory se tam objeví samy díky MQTT discovery. Nastavení platí jen pro tento PC; heslo a klíč WireGuard jsou uložené šifrovaně jen na tomto PC, nikdy ve sdílené složce s daty.':
    'Every minute Tallox sends the hours (today, yesterday, week, month …) over MQTT to Home Assistant. The sensors appear there by themselves through MQTT discovery. The settings apply to this PC only; the password and the WireGuard key are stored encrypted on this PC only, never in the shared data folder.',
  'Odesílání je vypnuté': 'Sending is off',
  'Připojuji…': 'Connecting…',
  'Připojeno': 'Connected',
  'Chyba': 'Error',
  'Odesílat do Home Assistant': 'Send to Home Assistant',
  'Témata {}/state a /status, popis senzorů přes homeassistant/…':
    'Topics {}/state and /status, sensor discovery via homeassistant/…',
  'MQTT server (doma)': 'MQTT server (at home)',
  'Uživatel': 'User',
  'Heslo': 'Password',
  '•••••• (uloženo – vyplň jen pro změnu)': '•••••• (saved – fill in only to change)',
  'Jak se dostat domů': 'How to reach home',
  'Automaticky': 'Automatic',
  'Doma přímo, jinde přes vestavěný WireGuard. Domov se pozná podle MAC adresy MQTT serveru.':
    'Direct at home, elsewhere via the built-in WireGuard. Home is recognised by the MAC address of the MQTT server.',
  'Vždy přes vestavěný WireGuard': 'Always via the built-in WireGuard',
  'Spojení vždy vede tunelem, který běží jen uvnitř Tallox; síť PC se nemění.':
    'The connection always runs through a tunnel that lives only inside Tallox; the PC\'s network doesn\'t change.',
  'Vždy přímo': 'Always direct',
  'Pro PC, které je stále doma, nebo má vlastní VPN do domácí sítě.':
    'For a PC that is always at home, or has its own VPN into the home network.',
  'Domácí síť': 'Home network',
  'Domov se pozná podle MAC adresy MQTT serveru, kterou si Tallox jednou zapamatuje, když je PC doma. Do té doby jde síť se stejným rozsahem adres vždy přes WireGuard, takže heslo se nikdy nedostane k cizímu zařízení.':
    'Home is recognised by the MAC address of the MQTT server, which Tallox remembers once while the PC is at home. Until then a network with the same address range always goes through WireGuard, so the password never reaches a foreign device.',
  'Zapamatováno: server {} =': 'Remembered: server {} =',
  'Zatím nezapamatováno.': 'Not remembered yet.',
  'Teď: {}': 'Now: {}',
  'Jsem doma – zapamatovat tuto síť': 'I\'m at home – remember this network',
  'Zapomenout': 'Forget',
  'Domácí síť zapamatována': 'Home network remembered',
  'Domácí síť zapomenuta': 'Home network forgotten',
  'Konfigurace WireGuard peera': 'WireGuard peer configuration',
  'Konfigurace je uložená (šifrovaně). Vlož novou jen pro změnu.':
    'The configuration is saved (encrypted). Paste a new one only to change it.',
  'Na WireGuard serveru doma přidej pro Tallox nového peera (např. „Tallox kancelářské PC“) a vlož sem celou jeho konfiguraci. Endpoint musí být veřejná adresa domova. Nepoužívej peera jiného programu nebo zařízení.':
    'On the WireGuard server at home add a new peer for Tallox (e.g. “Tallox office PC”) and paste its whole configuration here. The Endpoint must be the public address of your home. Don\'t reuse the peer of another program or device.',
  'Název zařízení v HA': 'Device name in HA',
  'Posílat hodiny za': 'Send hours for',
  'tento PC': 'this PC',
  'všechna PC dohromady': 'all PCs together',
  'Uložit a otestovat': 'Save and test',
  'Uloženo': 'Saved',
  'Testuji…': 'Testing…',
  'Senzory v Home Assistant': 'Sensors in Home Assistant',
  'Hodnoty v hodinách (např. 7,5). „PC běží“ se přepne na vypnuto i tehdy, když PC zhasne bez rozloučení (MQTT poslední vůle).':
    'Values in hours (e.g. 7.5). “PC running” switches off even when the PC dies without saying goodbye (MQTT last will).',

  // About pane
  'verze': 'version',
  'Počítání pracovní doby a času na projektech podle toho, kdy běží PC. Výkazy do PDF, Home Assistant.':
    'Tracks work time and time on projects by when the PC is running. PDF reports, Home Assistant.',
  'Nejnovější verze a návod': 'Latest version and guide',
  'Nahlásit chybu nebo nápad': 'Report a bug or idea',
  'Podpořit vývoj': 'Support development',
  'Tallox je zdarma. Pokud ti šetří čas, můžeš jeho další vývoj podpořit drobným příspěvkem.':
    'Tallox is free. If it saves you time, you can support its further development with a small donation.',
  'Vytvořil': 'Made by',
  'vývoj hardwaru, firmwaru a softwaru ·': 'hardware, firmware and software development ·',
  'Klávesy': 'Keys',
  'předchozí / další měsíc': 'previous / next month',
  'aktuální měsíc': 'current month',
  'export do PDF': 'export to PDF',
  'nastavení': 'settings',
  'Projekt spustíš tlačítkem Start na jeho kartě nebo v nabídce ikony u hodin; počítá se, dokud nezvolíš jiný nebo „Nepočítat“.':
    'Start a project with Start on its card or in the tray icon menu; it counts until you pick another one or “Don\'t count”.',
  'Klik na den otevře úpravu dne.': 'A click on a day opens the day editor.',
  'Klik na pruh ukáže podrobnosti úseku.': 'A click on a bar shows the segment\'s details.',
  'Zavřením okna se Tallox neukončí – běží dál u hodin, dokud v nabídce ikony nezvolíš „Konec“.':
    'Closing the window doesn\'t quit Tallox – it keeps running in the tray until you choose “Quit” in the icon\'s menu.',
});
