-- An Open Dental-shaped database for the integration tests: the tables and
-- column names the server reads, a fixed schedule day (2031-05-14) and a
-- read-only user. Loaded by mariadb.sh into a throwaway server.
CREATE DATABASE opendental CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
USE opendental;

CREATE TABLE provider (
  ProvNum bigint(20) NOT NULL AUTO_INCREMENT,
  Abbr varchar(255) NOT NULL DEFAULT '',
  LName varchar(100) NOT NULL DEFAULT '',
  FName varchar(100) NOT NULL DEFAULT '',
  IsHidden tinyint(3) unsigned NOT NULL DEFAULT 0,
  PRIMARY KEY (ProvNum)
);

CREATE TABLE patient (
  PatNum bigint(20) NOT NULL AUTO_INCREMENT,
  LName varchar(100) NOT NULL DEFAULT '',
  FName varchar(100) NOT NULL DEFAULT '',
  MiddleI varchar(100) NOT NULL DEFAULT '',
  Preferred varchar(100) NOT NULL DEFAULT '',
  PatStatus tinyint(3) unsigned NOT NULL DEFAULT 0,
  Birthdate date NOT NULL DEFAULT '0001-01-01',
  PriProv bigint(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (PatNum)
);

CREATE TABLE appointment (
  AptNum bigint(20) NOT NULL AUTO_INCREMENT,
  PatNum bigint(20) NOT NULL,
  AptStatus tinyint(3) unsigned NOT NULL DEFAULT 0,
  Pattern varchar(255) NOT NULL DEFAULT '',
  Confirmed bigint(20) NOT NULL DEFAULT 0,
  Op bigint(20) NOT NULL DEFAULT 0,
  Note text,
  ProvNum bigint(20) NOT NULL DEFAULT 0,
  ProvHyg bigint(20) NOT NULL DEFAULT 0,
  AptDateTime datetime NOT NULL DEFAULT '0001-01-01 00:00:00',
  DateTimeSeated datetime NOT NULL DEFAULT '0001-01-01 00:00:00',
  IsNewPatient tinyint(3) unsigned NOT NULL DEFAULT 0,
  ProcDescript varchar(255) DEFAULT NULL,
  ClinicNum bigint(20) NOT NULL DEFAULT 0,
  IsHygiene tinyint(3) unsigned NOT NULL DEFAULT 0,
  PRIMARY KEY (AptNum),
  KEY indexAptDateTime (AptDateTime)
);

INSERT INTO provider (ProvNum, Abbr, LName, FName) VALUES
  (1, 'DOC1', 'Molar', 'Mia'),
  (2, 'HYG1', 'Floss', 'Hal');

INSERT INTO patient (PatNum, LName, FName) VALUES
  (1, 'Smith', 'Alice'),
  (2, 'Núñez', 'Zoë'),
  (3, 'O''Brien', 'Bob'),
  (4, 'Lee', 'Carol'),
  (5, 'Park', 'Dan'),
  (6, 'Quinn', 'Eve');
-- Enough patients for a count with a thousands separator: 12,345 in all.
INSERT INTO patient (LName, FName) SELECT CONCAT('Filler', seq), 'Pat' FROM seq_7_to_12345;

-- The schedule day 2031-05-14, with neighbours on the days around it.
INSERT INTO appointment (AptNum, PatNum, AptStatus, Op, ProvNum, AptDateTime, ProcDescript) VALUES
  (101, 1, 1, 3, 1, '2031-05-14 08:00:00', 'Ex, Pro, 2BW'),
  (102, 2, 2, 7, 2, '2031-05-14 09:30:00', 'Composite resin, two surfaces, posterior; tooth 30'),
  (103, 3, 3, 1, 1, '2031-05-14 10:00:00', 'Unscheduled list entry'),
  (104, 4, 4, 1, 0, '2031-05-14 11:15:00', NULL),
  (105, 5, 5, 2, 1, '2031-05-14 12:00:00', 'Broken appointment'),
  (106, 6, 6, 12, 1, '2031-05-14 13:45:00', 'Céramique, couronne complète sur implant, molaire'),
  (107, 1, 1, 3, 1, '2031-05-13 23:59:59', 'Day before'),
  (108, 2, 1, 3, 1, '2031-05-15 00:00:00', 'Day after');

CREATE USER 'bw_reader'@'127.0.0.1' IDENTIFIED BY 'Rd-8f3k!q';
GRANT SELECT ON opendental.* TO 'bw_reader'@'127.0.0.1';
FLUSH PRIVILEGES;
